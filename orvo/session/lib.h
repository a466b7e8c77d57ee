// The signalling session: client handle, request and reply matching,
// receive service, connect and recovery.
#pragma once

#include "orvo/session/env.h"
#include "orvo/session/error.h"
#include "orvo/session/orvo_client.h"
