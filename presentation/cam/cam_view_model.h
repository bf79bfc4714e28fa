#pragma once

#include <QObject>
#include <QQmlParserStatus>

namespace corvane {

// Whether the camera and microphone buttons of an interactive video tile show.
// The tile's starting choice applies once: a tap toggles from there, and the model
// keeps its state for as long as the tile stays.
class CamViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool controlsInitiallyVisible READ controlsInitiallyVisible WRITE setControlsInitiallyVisible
                   NOTIFY controlsInitiallyVisibleChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged)

public:
    explicit CamViewModel(QObject *parent = nullptr) : QObject(parent) {}
    explicit CamViewModel(bool controlsInitiallyVisible, QObject *parent = nullptr);

    bool controlsInitiallyVisible() const { return _controlsInitiallyVisible; }
    // Moves controlsVisible only while QML is still building the model.
    void setControlsInitiallyVisible(bool visible);
    bool controlsVisible() const { return _controlsVisible; }

    Q_INVOKABLE void toggleControls();

    void classBegin() override { _built = false; }
    void componentComplete() override { _built = true; }

signals:
    void controlsInitiallyVisibleChanged();
    void controlsVisibleChanged();

private:
    void _setControlsVisible(bool visible);

    bool _built = true;
    bool _controlsInitiallyVisible = false;
    bool _controlsVisible = false;
};

} // namespace corvane
