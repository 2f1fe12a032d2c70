#include "charset/convert.h"

// Not yet built.
