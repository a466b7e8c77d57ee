// The script language of the signalling server program: one command a line
// on its standard input, one answer line for each on its standard output.
//
//   reply KIND ANSWER [CODE] [TIMES]  ANSWER: normal, success, error, wrong-kind,
//                                     disconnected, silence, drop       -> ok
//   publisher SESSION USER [TYPE]     a scripted publisher of the room  -> ok
//   client USER [ROLE]                a scripted client of the room     -> ok
//                                     (role HOST unless given)
//   talker USER SESSION LEVEL                                           -> ok
//   rule VIDEO,... AUDIO,...          the codec rule ("-" for none)     -> ok
//   recovered SESSION,...             the sessions RECOVERED lists      -> ok
//   refuse-upgrades COUNT STATUS                                        -> ok
//   ping-interval MS                  application PINGs; 0 stops them   -> ok
//   push CONNECTION JSON              one text frame to that connection -> ok
//   wait KIND [N]                     the N-th (from 0) request of KIND -> frame JSON | timeout
//   frames                            how many text frames came         -> frames N
//   connections                       how many connections came         -> connections N
// Anything else answers "error " and what was wrong.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/signal_server.h"

namespace pelora::tests {

std::string run_script_line(SignalServer& server, std::string_view line);

}  // namespace pelora::tests
