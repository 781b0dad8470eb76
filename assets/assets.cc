// Anchors the embedded asset files in their library.
#include "assets/assets.h"
