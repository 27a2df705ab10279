// ICoreWebView2Controller (to Controller4): the web view's place in the program's window, its
// child window (view_window.hpp), and the browser's viewport, which follows its bounds and scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browser.hpp"
#include "com.hpp"
#include "runtime.hpp"
#include "view_window.hpp"
#include "web_view.hpp"
#include "webview2_stubs.hpp"

namespace tessaril::standin {

class Controller : public Com<Stub_ICoreWebView2Controller4> {
 public:
  Controller(HWND parent, std::shared_ptr<Browser> browser)
      : Com("ICoreWebView2Controller", true,
            {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
             &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
        parent_(parent),
        browser_(browser),
        window_(
            std::make_unique<ViewWindow>(parent, [browser](const std::string& method, json params) {
              browser->send(method, std::move(params));
            })) {
    Runtime::get().record([&](json& r) {
      r["controller"] = {{"parentWindow", reinterpret_cast<std::uintptr_t>(parent)},
                         {"childWindow", reinterpret_cast<std::uintptr_t>(window_->handle())},
                         {"IsVisible", true},
                         {"bounds", json::array()},
                         {"BoundsMode", "unset"},
                         {"RasterizationScale", nullptr},
                         {"ShouldDetectMonitorScaleChanges", nullptr},
                         {"DefaultBackgroundColor", nullptr},
                         {"moveFocus", json::array()},
                         {"AllowExternalDrop", true},
                         {"parentMoved", 0}};
    });
  }

  void attach(WebView* view) { view_ = adopt(view); }
  ViewWindow& window() { return *window_; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return giveValue(visible_, out); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (closed()) return kClosed;
    visible_ = visible;
    window_->setVisible(visible);
    Runtime::get().record([&](json& r) {
      r["controller"]["IsVisible"] = visible != FALSE;
      r["controller"]["visibilityCalls"].push_back(visible != FALSE);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override { return giveValue(bounds_, out); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (closed()) return kClosed;
    bounds_ = bounds;
    window_->setBounds(bounds);
    Runtime::get().record([&](json& r) {
      r["controller"]["bounds"].push_back({bounds.left, bounds.top, bounds.right, bounds.bottom});
    });
    applyViewport();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (closed()) return kClosed;
    static const char* names[] = {"programmatic", "next", "previous"};
    Runtime::get().record([&](json& r) {
      r["controller"]["moveFocus"].push_back(reason >= 0 && reason <= 2 ? names[reason] : "?");
    });
    SetFocus(window_->handle());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (closed()) return kClosed;
    Runtime::get().record([](json& r) {
      r["controller"]["parentMoved"] = r["controller"].value("parentMoved", 0) + 1;
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (view_) view_->close();
    Runtime::get().record([](json& r) { r["controller"]["closed"] = true; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    return giveTo(view_, out);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override { return giveValue(parent_, out); }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    return giveValue(background_, out);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    if (closed()) return kClosed;
    // Transparent or opaque only; anything between is refused.
    if (colour.A != 0 && colour.A != 255) {
      Runtime::get().note("put_DefaultBackgroundColor refused an alpha of " +
                          std::to_string(colour.A));
      return E_INVALIDARG;
    }
    background_ = colour;
    Runtime::get().record([&](json& r) {
      r["controller"]["DefaultBackgroundColor"] = {colour.A, colour.R, colour.G, colour.B};
    });
    window_->setBackground(RGB(colour.R, colour.G, colour.B));
    browser_->send(
        "Emulation.setDefaultBackgroundColorOverride",
        {{"color", {{"r", colour.R}, {"g", colour.G}, {"b", colour.B}, {"a", colour.A / 255.0}}}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
    return giveValue(scale_, out);
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    if (closed()) return kClosed;
    if (!(scale > 0)) return E_INVALIDARG;
    scale_ = scale;
    Runtime::get().record([&](json& r) { r["controller"]["RasterizationScale"] = scale; });
    applyViewport();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* out) override {
    return giveValue(detectScale_, out);
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) override {
    if (closed()) return kClosed;
    detectScale_ = detect;
    Runtime::get().record(
        [&](json& r) { r["controller"]["ShouldDetectMonitorScaleChanges"] = detect != FALSE; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override {
    return giveValue(allowDrop_, out);
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    if (closed()) return kClosed;
    allowDrop_ = allow;
    Runtime::get().record([&](json& r) { r["controller"]["AllowExternalDrop"] = allow != FALSE; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) override {
    return giveValue(boundsMode_, out);
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    if (closed()) return kClosed;
    boundsMode_ = mode;
    Runtime::get().record([&](json& r) {
      r["controller"]["BoundsMode"] =
          mode == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? "raw-pixels" : "rasterization-scale";
    });
    applyViewport();
    return S_OK;
  }

 private:
  bool closed() const { return !view_ || view_->closed(); }

  // The page's viewport in page pixels: the bounds are device pixels (raw mode) or page pixels
  // (scale mode); the rasterization scale is device pixels per page pixel.
  void applyViewport() {
    int width = bounds_.right - bounds_.left;
    int height = bounds_.bottom - bounds_.top;
    if (width <= 0 || height <= 0) return;
    double factor = boundsMode_ == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? scale_ : 1.0;
    window_->setScale(boundsMode_ == COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS ? scale_ : 1.0);
    browser_->send("Emulation.setDeviceMetricsOverride",
                   {{"width", static_cast<int>(width / factor)},
                    {"height", static_cast<int>(height / factor)},
                    {"deviceScaleFactor", scale_},
                    {"mobile", false}});
  }

  HWND parent_;
  std::shared_ptr<Browser> browser_;
  std::unique_ptr<ViewWindow> window_;
  ComPtr<WebView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  double scale_ = 1.0;
  BOOL detectScale_ = TRUE;
  BOOL allowDrop_ = TRUE;
  COREWEBVIEW2_BOUNDS_MODE boundsMode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
};

}  // namespace tessaril::standin
