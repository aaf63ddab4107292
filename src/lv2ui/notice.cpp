/*
 * Shows one centred line of text in a plain X window, drawn by cairo on a surface bound to that
 * window. The caller puts an open display in ui->dpy and the size in ui->width and ui->height
 * first; openNotice then stores the window and its surface in the Ui, pumpNotice redraws on
 * exposure, and closeNotice releases both. A null surface makes drawing a no-op.
 */
#include "lv2ui/notice.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include "lv2ui/ui.h"

namespace z60lv2ui {

namespace {

// The faceplate's dark grey behind the strip's light text.
constexpr double BACK[3] = {0.16, 0.16, 0.18};
constexpr double TEXT[3] = {0.92, 0.92, 0.92};
constexpr double TEXT_SIZE = 15;

void drawNotice(Ui* ui) {
    if (!ui->noticeSurf) return;
    cairo_t* cr = cairo_create(ui->noticeSurf);
    cairo_set_source_rgb(cr, BACK[0], BACK[1], BACK[2]);
    cairo_paint(cr);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, TEXT_SIZE);
    cairo_text_extents_t e{};
    cairo_text_extents(cr, NO_INSTANCE_TEXT, &e);
    // The bearing is the gap from the pen to the ink's edge, so it is taken off to centre the ink
    // itself: in a width of 400, a text 200 wide with bearing 2 starts at 98 and its ink at 100.
    cairo_move_to(cr, (ui->width - e.width) / 2 - e.x_bearing,
                  (ui->height - e.height) / 2 - e.y_bearing);
    cairo_set_source_rgb(cr, TEXT[0], TEXT[1], TEXT[2]);
    cairo_show_text(cr, NO_INSTANCE_TEXT);
    cairo_destroy(cr);
    cairo_surface_flush(ui->noticeSurf);
    XFlush(ui->dpy);
}

}  // namespace

unsigned long openNotice(Ui* ui) {
    Display* d = ui->dpy;
    const Window parent = ui->parent ? ui->parent : RootWindow(d, DefaultScreen(d));
    XSetWindowAttributes a{};
    // With no background the server does not clear the window before an Expose, so a redraw causes
    // no flash.
    a.background_pixmap = None;
    a.event_mask = ExposureMask | StructureNotifyMask;
    const Window w = XCreateWindow(d, parent, 0, 0, unsigned(ui->width), unsigned(ui->height), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixmap | CWEventMask, &a);
    // The window takes its parent's visual; a parent the server does not
    // know fails here.
    XWindowAttributes wa{};
    if (!w || !XGetWindowAttributes(d, w, &wa) || !wa.visual) {
        if (w) XDestroyWindow(d, w);
        return 0;
    }
    ui->noticeWin = w;
    ui->noticeSurf = cairo_xlib_surface_create(d, w, wa.visual, ui->width, ui->height);
    XMapWindow(d, w);
    drawNotice(ui);
    return w;
}

void pumpNotice(Ui* ui) {
    if (!ui->dpy) return;
    bool draw = false;
    while (XPending(ui->dpy) > 0) {
        XEvent ev;
        XNextEvent(ui->dpy, &ev);
        if (!ui->noticeWin || ev.xany.window != ui->noticeWin) continue;
        if (ev.type == DestroyNotify) {  // the host's window went first
            // The window is already gone, so only the surface is freed; clearing the id keeps
            // closeNotice from destroying the window a second time.
            if (ui->noticeSurf) cairo_surface_destroy(ui->noticeSurf);
            ui->noticeSurf = nullptr;
            ui->noticeWin = 0;
            return;
        }
        // Exposures drained in one call are gathered into a single redraw.
        draw |= ev.type == Expose;
    }
    if (draw) drawNotice(ui);
}

void closeNotice(Ui* ui) {
    if (ui->noticeSurf) cairo_surface_destroy(ui->noticeSurf);
    ui->noticeSurf = nullptr;
    if (ui->noticeWin && ui->dpy) XDestroyWindow(ui->dpy, ui->noticeWin);
    ui->noticeWin = 0;
}

}  // namespace z60lv2ui
