#include "mime/rfc2231.h"

// Not yet built.
