#include "mime/encoded_words.h"

// Not yet built.
