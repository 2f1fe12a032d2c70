#include "codec/codec.h"

// Not yet built.
