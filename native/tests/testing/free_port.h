// A TCP port on 127.0.0.1 that nothing listens on right now.
#ifndef KESTROVA_TESTING_FREE_PORT_H_
#define KESTROVA_TESTING_FREE_PORT_H_

namespace kv::testing {

// A port the system just handed out for 127.0.0.1 and took back; for
// servers a test starts itself (the WebDriver, for one).
int free_port();

}  // namespace kv::testing

#endif  // KESTROVA_TESTING_FREE_PORT_H_
