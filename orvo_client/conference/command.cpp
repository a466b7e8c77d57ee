// The host's peer-screen commands: open, close, pause and resume the one
// peer screen shown at a time.
#include "orvo_client/conference/conference.h"

namespace orvo_client {}  // namespace orvo_client
