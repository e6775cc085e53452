#include "updater/system/notify.h"

#include "updater/system/settings.h"
#include "updater/system/spawn.h"

namespace updater {

void notifyError() {
  // One text for both products: the caller is Quintark either way.
  auto pid = spawnProcess({toolPath("/usr/bin/osascript"),
                           {"-e",
                            "display alert \"Quintark\" message \"Обновление не завершено. Предыдущая версия "
                            "сохранена. Откройте Quintark и повторите обновление.\" as warning"},
                           std::nullopt,
                           false,
                           -1});
  if (pid) reapProcess(*pid);
}

}  // namespace updater
