// Sections as the views show them: ShortSectionText and kFullSectionDepth
// are the library's (mimesplit/mime/part_tree.h), which tells its findings'
// sections in the same form, as are the sections themselves and finding a
// part by one.
#pragma once

#include <mimesplit/mime/part_tree.h>
