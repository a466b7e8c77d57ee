#include "orvo_client/conference/tests/conference_fixture.h"
