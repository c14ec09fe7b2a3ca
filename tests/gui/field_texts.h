#pragma once
// The messages of the shared field rules, as the user reads them.

#include <QString>

namespace kaldex::test::field_text {

inline const QString kAddress = QString::fromUtf8("Die angegebene IP-Addresse oder Netzmaske ist ungültig!");
inline const QString kMaskValue = QString::fromUtf8("Maske und Vergleichswert passen nicht zusammen!");
inline const QString kService = QString::fromUtf8("Der angegebene Netzwerk-Port ist ungültig.");
inline const QString kPositive = QString::fromUtf8("Geben Sie bitte eine positive ganze Zahl ein.");
inline const QString kRange = QString::fromUtf8("Geben Sie bitte eine ganze Zahl zwischen %1 und %2 ein.");
inline QString Range(int low, int high) { return kRange.arg(low).arg(high); }

}  // namespace kaldex::test::field_text
