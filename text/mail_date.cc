#include "text/mail_date.h"

// Not yet built.
