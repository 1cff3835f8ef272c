/*
 * Fills a second host view as C++, under its own name so that both can be linked together.
 */
#include "HostView.h"

SondrellHostView sondrellHostViewCxx = SONDRELL_HOST_VIEW_INITIALISER;
