#pragma once

#include "Prompter.h"

#include <exception>
#include <new>
#include <utility>

class QWidget;

// Runs a handler's body and shows anything it throws in an error box, so that no exception
// crosses the Qt event loop and the program keeps running.
template <typename Body> void guardHandler(Prompter &prompter, QWidget *parent, Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const std::bad_alloc &) {
        prompter.error(parent, QStringLiteral("Error!! Out of memory."));
    } catch (const std::exception &e) {
        prompter.error(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        prompter.error(parent, QStringLiteral("Error!! Unexpected error."));
    }
}
