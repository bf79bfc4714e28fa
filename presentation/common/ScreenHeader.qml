import QtQuick
import QtQuick.Layouts
import Corvane

// The entry screens' header: the wordmark taking the free width, the language picker.
RowLayout {
    CorvaneWordmark {
        Layout.fillWidth: true
        logoHeight: 32
        textSize: 24
    }
    LanguageSwitcherButton {}
}
