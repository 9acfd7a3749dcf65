// The content-security policy with the digests of the embedded scripts.
#include "config.hpp"

namespace shell {

std::string csp_with_digests(const std::string& csp, const AssetTable& assets) {
  std::string digests;
  for (auto d : assets.script_digests)
    if (!d.empty()) digests += " " + std::string(d);
  if (digests.empty()) return csp;
  const std::string directive = "script-src";
  auto pos = csp.find(directive);
  if (pos == std::string::npos) return csp + "; script-src 'self'" + digests;
  auto end = csp.find(';', pos);
  if (end == std::string::npos) end = csp.size();
  std::string out = csp;
  out.insert(end, digests);
  return out;
}

}  // namespace shell
