#include "orvo_client/publisher/tests/sender_fixture.h"
