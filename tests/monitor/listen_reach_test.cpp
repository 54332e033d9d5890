#include <gtest/gtest.h>

#include <string>

#include "monitor/listen_address.h"

namespace torvane {
namespace {

// What a listener says of its address: loopback alone says nothing more.
TEST(ListenReach, SaysWhenTheNetworkReachesTheListener) {
  struct Case {
    const char* host;
    const char* said;
    const char* name;
  } cases[] = {
      {"127.0.0.1", "listening on 127.0.0.1:9100", "loopback"},
      {"127.0.1.7", "listening on 127.0.1.7:9100", "loopback"},
      {"::1", "listening on [::1]:9100", "loopback"},
      {"localhost", "listening on localhost:9100", "loopback"},
      {"0.0.0.0", "listening on 0.0.0.0:9100, every interface: reachable from the network", "every interface"},
      {"::", "listening on [::]:9100, every interface: reachable from the network", "every interface"},
      {"10.0.0.7", "listening on 10.0.0.7:9100: reachable from the network", "network"},
      {"fd00::7", "listening on [fd00::7]:9100: reachable from the network", "network"},
  };
  for (const Case& c : cases) {
    const ListenAddress address{c.host, 9100};
    EXPECT_EQ(ListeningText(address), c.said) << c.host;
    EXPECT_STREQ(ReachName(ReachOf(address)), c.name) << c.host;
  }
}

}  // namespace
}  // namespace torvane
