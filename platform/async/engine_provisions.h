#pragma once

#include <QQmlEngine>

namespace corvane {

// Objects that the composition root owns and hands to each engine: the QML singletons,
// which the engine creates through them, and what the screens' states take in C++ when
// the engine builds them. Tests can run engines side by side without globals.
template<class T>
void provideToEngine(QQmlEngine &engine, T *object)
{
    engine.setProperty(T::staticMetaObject.className(), QVariant::fromValue(object));
}

template<class T>
T *providedByEngine(QQmlEngine *engine)
{
    auto *object = engine->property(T::staticMetaObject.className()).template value<T *>();
    Q_ASSERT_X(object, T::staticMetaObject.className(), "the composition root provides this object");
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace corvane
