/*
 * Checks the length first, then walks each character: the four hyphen positions of the 8-4-4-4-12
 * form must hold '-', all others a digit or a to f.
 */
#include "core/records/RecordId.h"

bool isRecordId(QStringView text)
{
    if (text.size() != 36) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') {
                return false;
            }
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}
