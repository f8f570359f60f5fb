#pragma once
// Downloads: what the shell decides about a file a page saves, apart from
// GTK. The GTK backend's shell/gtk/downloads.cpp (where it is saved, its
// limit) and shell/gtk/notices.cpp (its notice) use this room.
//
//   content_disposition.h  whether a response asks to be saved
//   download_name.h        the file's name in the downloads folder, never
//                          overwriting one that is there
//   download_notices.h     what its notice says when it ends
//   user_dirs.h            the downloads folder the user named
//
// May use: text/ (display text), notices/ (the notice's form), base/.

#include "downloads/content_disposition.h"
#include "downloads/download_name.h"
#include "downloads/download_notices.h"
#include "downloads/user_dirs.h"
