// The windows lmshots renders: each registers a name and a function that builds the window
// with fixture data. A file adds its windows with LM_SCREENSHOT.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace lm::shots {

struct TShot
{
    QString Name;
    std::function<std::unique_ptr<QWidget>()> Build;
    // The size the image must have; empty takes the window's own size.
    QSize Expected;
};

std::vector<TShot>& Shots();

struct TRegistrar
{
    TRegistrar(const char* name, std::function<std::unique_ptr<QWidget>()> build, QSize expected = {})
    {
        Shots().push_back({QString::fromUtf8(name), std::move(build), expected});
    }
};

} // namespace lm::shots

#define LM_SHOT_CONCAT2(a, b) a##b
#define LM_SHOT_CONCAT(a, b) LM_SHOT_CONCAT2(a, b)
// LM_SCREENSHOT("name", QSize(w, h)) { return std::make_unique<...>(); }
#define LM_SCREENSHOT(name, ...)                                                                             \
    static std::unique_ptr<QWidget> LM_SHOT_CONCAT(BuildShot, __LINE__)();                                   \
    static const ::lm::shots::TRegistrar LM_SHOT_CONCAT(g_shot, __LINE__)(                                   \
        name, &LM_SHOT_CONCAT(BuildShot, __LINE__) __VA_OPT__(, ) __VA_ARGS__);                              \
    static std::unique_ptr<QWidget> LM_SHOT_CONCAT(BuildShot, __LINE__)()
