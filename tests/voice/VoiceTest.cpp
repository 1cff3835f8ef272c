#include <gtest/gtest.h>

#include "VoiceMetrics.h"
