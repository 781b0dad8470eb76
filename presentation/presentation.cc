// Anchors the embedded presentation script in its library.
#include "presentation/presentation.h"
