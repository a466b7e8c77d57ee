// The conference loop and the recovery of a lost signalling connection.
#include "orvo_client/conference/conference.h"

namespace orvo_client {}  // namespace orvo_client
