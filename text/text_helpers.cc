#include "text/text_helpers.h"

// Not yet built.
