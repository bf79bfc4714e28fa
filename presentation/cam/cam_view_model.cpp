/*
 * Keeps the buttons' shown state apart from the starting value; both ways of changing it end in
 * one setter that signals real changes only.
 */
#include "presentation/cam/cam_view_model.h"

namespace corvane {

CamViewModel::CamViewModel(bool controlsInitiallyVisible, QObject *parent)
    : QObject(parent), _controlsInitiallyVisible(controlsInitiallyVisible), _controlsVisible(controlsInitiallyVisible)
{
}

void CamViewModel::setControlsInitiallyVisible(bool visible)
{
    if (_controlsInitiallyVisible == visible)
        return;
    _controlsInitiallyVisible = visible;
    emit controlsInitiallyVisibleChanged();
    // _built starts true, so an instance made without classBegin takes its visibility from the
    // constructor, not from here.
    if (!_built)
        _setControlsVisible(visible);
}

void CamViewModel::toggleControls()
{
    _setControlsVisible(!_controlsVisible);
}

void CamViewModel::_setControlsVisible(bool visible)
{
    if (_controlsVisible == visible)
        return;
    _controlsVisible = visible;
    emit controlsVisibleChanged();
}

} // namespace corvane
