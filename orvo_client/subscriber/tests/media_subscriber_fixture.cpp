#include "orvo_client/subscriber/tests/media_subscriber_fixture.h"
