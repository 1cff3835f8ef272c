/*
 * Fills a global host view with the exports, compiled as C.
 */
#include "HostView.h"

struct SondrellHostView sondrellHostViewC = SONDRELL_HOST_VIEW_INITIALISER;
