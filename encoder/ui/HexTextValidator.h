#pragma once

#include <QValidator>

namespace kq {

/// Lets an edit box hold only a hexadecimal number: the digits 0-9 and A-F (a-f are turned into
/// upper case as they are typed or pasted), optionally after a "0x" prefix. Anything else typed or
/// pasted is refused as a whole, so the box never holds a text that reads differently from what it
/// shows.
class HexTextValidator : public QValidator
{
    Q_OBJECT

public:
    explicit HexTextValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
};

} // namespace kq
