// The local signalling server's process, for measuring our client: prints
// "port <n>", answers as the tests' server does until its standard input
// ends. "hold <n>" on the input holds the answers to the next n requests
// (all SEND_CUSTOM_EVENT) until all n have come, then sends them together;
// it answers "held".
#pragma once

#include "tests/support/certificates.h"

namespace signalling_bench {

int run_signal_server(const pelora::tests::PemPair& identity);

}  // namespace signalling_bench
