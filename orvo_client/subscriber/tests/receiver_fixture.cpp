#include "orvo_client/subscriber/tests/receiver_fixture.h"
