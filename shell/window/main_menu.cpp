/*
 * Builds the application and edit menus as plain data that the platform layer turns into a menu
 * bar; each item carries its title, the action it triggers and a key string.
 */
#include "shell/window/main_menu.h"

namespace quintark {

using platform::MenuAction;
using platform::MenuItem;

platform::MainMenu mainMenu() {
  // Reused for every divider; only its action marks it, and its title and key stay empty.
  const MenuItem separator{"", MenuAction::separator, ""};
  return {
      {"Quintark",
       {
           {"О программе Quintark", MenuAction::about, ""},
           {"Настройки…", MenuAction::openSettings, ","},
           {"Личный кабинет", MenuAction::openAccount, ""},
           separator,
           {"Скрыть Quintark", MenuAction::hide, "h"},
           separator,
           {"Завершить Quintark", MenuAction::terminate, "q"},
       }},
      {"Правка",
       {
           {"Отменить", MenuAction::undo, "z"},
           separator,
           {"Вырезать", MenuAction::cut, "x"},
           {"Копировать", MenuAction::copy, "c"},
           {"Вставить", MenuAction::paste, "v"},
           {"Выбрать всё", MenuAction::selectAll, "a"},
       }},
  };
}

}  // namespace quintark
