#include "downloads.hpp"

namespace shell {

void install_download_handler(void*) {}

}  // namespace shell
