/*
 * Makes existing C++ types known to QML without touching their own headers. The structs hold no
 * data and no logic: each carries macros that moc records, with QML_FOREIGN naming the real type
 * and the other macros setting its QML name and how QML may obtain it. Nothing here runs in a set
 * order; a type's registration depends on its own block alone.
 */
#pragma once

// The C++ types of the lower layers that the screens' QML sees, and under which names.
// The layers themselves know nothing of QML registration; the application's QML module
// registers them here (the app layer's own types carry their QML_ELEMENT themselves).

#include "models/meeting_room.h"
#include "models/participant.h"
#include "platform/localization/localization.h"
#include "platform/webrtc/video_renderer.h"
#include "presentation/cam/cam_video_surface.h"
#include "presentation/cam/cam_view_model.h"
#include "presentation/cam/draggable_cam_view.h"
#include "presentation/cam/participant_cam_view_model.h"
#include "presentation/cam/participant_grid_layout.h"
#include "presentation/cam/video_image.h"
#include "presentation/common/app_version.h"
#include "presentation/common/device_pickers_view_model.h"
#include "presentation/controls/backdrop_region.h"
#include "presentation/controls/meeting_controls_view_model.h"
#include "presentation/meeting/create_room_screen.h"
#include "presentation/meeting/prejoin_screen.h"

#include <QtQml/qqmlregistration.h>

namespace corvane::qml {

// A value type is passed around by value instead of being created as an object, and QML wants its
// name to begin in lower case.
struct MeetingRoomType {
    Q_GADGET
    QML_FOREIGN(corvane::MeetingRoom)
    QML_VALUE_TYPE(meetingRoom)
};

// QML can hold a Participant and bind to its properties, but writing `Participant {}` there fails
// with this message. Records are thus created in C++, where the roster takes ownership.
struct ParticipantType {
    Q_GADGET
    QML_FOREIGN(corvane::Participant)
    QML_NAMED_ELEMENT(Participant)
    QML_UNCREATABLE("Participants come from the meeting screen's roster")
};

// QML reaches this one as L10n, not by its class name. As a singleton it is used directly, without
// being instantiated in a QML file.
struct LocalizationType {
    Q_GADGET
    QML_FOREIGN(corvane::Localization)
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
};

// Uncreatable because a renderer needs initializing and disposing, which the C++ side does; QML is
// just handed the finished object.
struct VideoRendererType {
    Q_GADGET
    QML_FOREIGN(corvane::webrtc::VideoRenderer)
    QML_NAMED_ELEMENT(VideoRenderer)
    QML_UNCREATABLE("Renderers come from the screens' state")
};

namespace VideoFitType {
// A namespace needs Q_NAMESPACE and QML_FOREIGN_NAMESPACE where the structs use Q_GADGET and
// QML_FOREIGN. QML then reads the enum values through the name VideoFit.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(corvane::VideoFit)
QML_NAMED_ELEMENT(VideoFit)
} // namespace VideoFitType

struct CamVideoSurfaceType {
    Q_GADGET
    QML_FOREIGN(corvane::CamVideoSurface)
    QML_NAMED_ELEMENT(CamVideoSurface)
};

struct CamViewModelType {
    Q_GADGET
    QML_FOREIGN(corvane::CamViewModel)
    QML_NAMED_ELEMENT(CamViewModel)
};

struct DraggableCamViewGeometryType {
    Q_GADGET
    QML_FOREIGN(corvane::DraggableCamViewGeometry)
    QML_NAMED_ELEMENT(DraggableCamViewGeometry)
};

struct ParticipantCamViewModelType {
    Q_GADGET
    QML_FOREIGN(corvane::ParticipantCamViewModel)
    QML_NAMED_ELEMENT(ParticipantCamViewModel)
};

struct ParticipantGridLayoutType {
    Q_GADGET
    QML_FOREIGN(corvane::ParticipantGridLayout)
    QML_NAMED_ELEMENT(ParticipantGridLayout)
};

struct VideoImageType {
    Q_GADGET
    QML_FOREIGN(corvane::VideoImage)
    QML_NAMED_ELEMENT(VideoImage)
};

// Also a singleton, so QML reads it through the type name.
struct AppVersionType {
    Q_GADGET
    QML_FOREIGN(corvane::AppVersion)
    QML_NAMED_ELEMENT(AppVersion)
    QML_SINGLETON
};

struct DevicePickersViewModelType {
    Q_GADGET
    QML_FOREIGN(corvane::DevicePickersViewModel)
    QML_NAMED_ELEMENT(DevicePickersViewModel)
};

struct BackdropRegionType {
    Q_GADGET
    QML_FOREIGN(corvane::BackdropRegion)
    QML_NAMED_ELEMENT(BackdropRegion)
};

// A value type like meetingRoom, hence the lower-case name here too.
struct MeetingControlActionType {
    Q_GADGET
    QML_FOREIGN(corvane::MeetingControlAction)
    QML_VALUE_TYPE(meetingControlAction)
};

struct MeetingControlsViewModelType {
    Q_GADGET
    QML_FOREIGN(corvane::MeetingControlsViewModel)
    QML_NAMED_ELEMENT(MeetingControlsViewModel)
};

// Registered under its full class name, State included, so QML refers to the state object and not
// to a visual screen.
struct CreateRoomScreenStateType {
    Q_GADGET
    QML_FOREIGN(corvane::CreateRoomScreenState)
    QML_NAMED_ELEMENT(CreateRoomScreenState)
};

struct PreJoinScreenStateType {
    Q_GADGET
    QML_FOREIGN(corvane::PreJoinScreenState)
    QML_NAMED_ELEMENT(PreJoinScreenState)
};

} // namespace corvane::qml
