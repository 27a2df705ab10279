// What of App the page may call: its five public operations, under the object name "App". The
// one place that lists them; the startup hook is deliberately not here.
#pragma once

#include "app/app.hpp"
#include "shell/binding.hpp"

namespace tessaril {

shell::BoundObject bindApp(App& app);

}  // namespace tessaril
