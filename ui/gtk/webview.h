// The welcome page when it holds a script: shown by the web engine
// (WebKitGTK), opened by name where it is installed, and kept to the
// package.  It loads nothing but file: resources inside the page's folder
// (a content filter blocks every other load, the script's own requests
// among them, before the page is loaded), follows no navigation away from
// the page, downloads nothing, keeps no caches, and hands each link the
// user follows to the core (ui::Control::OnLink), as the drawn page does.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>  // types only: the library is opened by name

#include <string>

#include "ui/ui.h"

namespace ui {

struct WebEngine;

// The engine's entry points, or nullptr when it cannot be loaded (the page
// is then drawn without its scripts).  May be called on any thread, once.
const WebEngine* OpenWebEngine();

// An HTML view of the GTK backend: the page drawn in-process, and the web
// view once a page with a script has been asked for.
struct HtmlView {
  const WebEngine* engine = nullptr;
  Control* control = nullptr;  // whose OnLink takes the links followed
  GtkWidget* box = nullptr;    // holds the page view, and the web view once made
  GtkWidget* page = nullptr;   // the page drawn in-process
  GtkWidget* web = nullptr;
  bool drawn = false;       // since the view was last mapped
  std::string pending_uri;  // to load once it may be
  std::string page_uri;     // the page shown, and its folder's URI ("file:///a/b/")
  std::string folder_uri;
  // The content filter for that folder, made once (asynchronously: the web
  // view is made when it is there).
  WebKitUserContentFilter* filter = nullptr;
  bool compiling = false;
};

// Makes the web view for the page `view.pending_uri` and loads it, once the
// content filter for its folder is ready (nothing when there is a web view
// or no page is pending); without a filter there is no web view.
void CreateWebView(const WebEngine& engine, HtmlView& view);

}  // namespace ui
