#pragma once
// The menu's key rules, apart from GTK: how the program writes a shortcut,
// which letter of a title opens its menu, and what the predefined items are
// called and which keys they carry on this desktop. The GTK backend turns
// them into keys (shell/gtk/menu_keys.cpp, shell/gtk/menu.cpp).
//
//   accelerator.h       "CmdOrCtrl+Shift+H" read, and written as GTK reads it
//   mnemonic.h          Alt and a letter of a menu's title
//   predefined_items.h  labels, shortcuts and availability of the kinds
//
// May use: shell/ (the menu as data, its error), base/.

#include "menu_keys/accelerator.h"
#include "menu_keys/mnemonic.h"
#include "menu_keys/predefined_items.h"
