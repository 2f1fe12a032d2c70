#include "charset/code_tables.h"

// Not yet built.
