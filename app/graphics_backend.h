#pragma once

namespace corvane {

// Picks the Qt Quick backend for the windows about to be made, from what the machine
// has, and says in the log which one and why: Qt's default (OpenGL through the RHI)
// on a real GPU; the software adaptation where OpenGL is missing or only a software
// rasterizer (Mesa's llvmpipe or softpipe), which there draws the same scene at a
// fraction of the processor time. QT_QUICK_BACKEND set by the user wins. Call it once
// the QGuiApplication exists and before the first window.
void chooseGraphicsBackend();

} // namespace corvane
