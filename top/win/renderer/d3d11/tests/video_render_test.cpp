#include "orvo_sdk/video_render.h"

#include <gtest/gtest.h>

TEST(VideoRender, Placeholder) {}
