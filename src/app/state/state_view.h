#pragma once

#include <QObject>
#include <QVariant>

#include <vector>

namespace tovar {

class AppState;

// One concern of the controller as QML sees it. Each property reads the
// controller; after every changed() of the controller the view reads them all
// again and emits the NOTIFY of those whose value moved, so a binding wakes
// only when what it shows may differ.
class StateView : public QObject {
    Q_OBJECT

public:
    explicit StateView(AppState* state);

protected:
    AppState& state() const { return *state_; }
    // Takes the first values; the subclass's constructor calls it once its properties can be read.
    void start();

    void connectNotify(const QMetaMethod& signal) override;

private:
    void refresh();
    AppState* state_;
    struct Watched {
        int property;
        QVariant last;
        bool known = false;  // last holds what a listener has seen
    };
    std::vector<Watched> watched_;
};

}  // namespace tovar

// A property of a view: its getter reads `expr` of the controller; its own NOTIFY.
#define TOVAR_VIEW_PROPERTY(Type, name, expr)                       \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)            \
public:                                                             \
    Type name() const { return state().expr; }                      \
    Q_SIGNAL void name##Changed();

// A value that never changes once made (a model object, a fixed list).
#define TOVAR_VIEW_CONSTANT(Type, name, expr)                       \
    Q_PROPERTY(Type name READ name CONSTANT)                        \
public:                                                             \
    Type name() const { return state().expr; }
