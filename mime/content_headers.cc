#include "mime/message_part.h"

// Not yet built.
