#pragma once

#include <QQmlEngine>

namespace corvane {

// QML singletons that the composition root owns: it hands each object to the engine
// that will create it, so tests can run engines side by side without globals.
template<class T>
void provideSingleton(QQmlEngine &engine, T *object)
{
    engine.setProperty(T::staticMetaObject.className(), QVariant::fromValue(object));
}

template<class T>
T *providedSingleton(QQmlEngine *engine)
{
    auto *object = engine->property(T::staticMetaObject.className()).template value<T *>();
    Q_ASSERT_X(object, T::staticMetaObject.className(), "the composition root provides this singleton");
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace corvane
