// UpdateMods, what the page's button runs: the install run, turned into one status text that is
// both the last progress event and the answer.
#include <string>

#include "app/app.hpp"

namespace tessaril {

std::string App::UpdateMods() {
  if (auto done = InstallMods(); !done) {
    std::string status = "Erreur: " + done.error().text();
    emitProgress(0, status);
    return status;
  }
  std::string status = "Mise à jour terminée";
  emitProgress(100, status);
  return status;
}

}  // namespace tessaril
