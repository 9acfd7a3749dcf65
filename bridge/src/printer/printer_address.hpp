// Where a Bambu Lab printer on the LAN is, and its access code: what every connection to it needs.
#pragma once

#include <string>

namespace bridge {

struct PrinterAddress {
  std::string host;
  std::string access_code;
  int ftps_port = 990;
  int mqtt_port = 8883;
};

}  // namespace bridge
