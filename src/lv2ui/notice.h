// The editor's stand-in when the host offers no instance access: a small
// window in the host's window showing one line of text.
#pragma once

namespace z60lv2ui {

struct Ui;

// Makes the notice window (NOTICE_W x NOTICE_H) as a child of the host's
// window (or the root window), maps and draws it; its id, or 0 when X
// refuses. Call inside a qfx::Guard.
unsigned long openNotice(Ui* ui);
// Drains the notice window's X events, drawing it again when exposed.
void pumpNotice(Ui* ui);
// Destroys the notice's surface and window, if any.
void closeNotice(Ui* ui);

}  // namespace z60lv2ui
