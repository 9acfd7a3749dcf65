#pragma once
// A GDK monitor described as the page sees monitors (window.hpp).
#include <gdk/gdk.h>

#include "window.hpp"

namespace shell {

Monitor monitor_of(GdkMonitor* monitor);

}  // namespace shell
