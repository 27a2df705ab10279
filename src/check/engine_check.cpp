/*
 * Compares the engine version found with the minimum and, when it is too old, both shows and
 * returns the failure.
 */
#include "check/engine_check.hpp"

#include <string>
#include <utility>

#include "base/error.hpp"
#include "check/version.hpp"

namespace tessaril::check {

Status checkLinkedEngine(std::string_view engine, std::string_view found, std::string_view minimum,
                         const std::function<void(const Box&)>& showBox) {
  auto order = compareVersions(found, minimum);
  // An unreadable version leaves no order to test, so this must precede *order.
  if (!order) return std::move(order).error();
  if (*order >= 0) return {};
  Error error = errorf("%s %s or later is required (found %s)", engine, minimum, found);
  showBox({std::string(kErrorTitle), error.text(), Buttons::Ok, Icon::Error});
  return error;
}

}  // namespace tessaril::check
