#pragma once

// A memo's text as the editor holds it. The editor's document breaks a
// paragraph at LF, CR, CR LF, U+2029 and the frame marks U+FDD0 and U+FDD1,
// and keeps every break as U+2029; every other character (U+00A0, U+2028,
// U+FEFF, ...) stays as it is. QtCore only.

#include <QString>

// The text the editor gives back after taking `text`: each paragraph break as
// one LF. Returns `text` itself, still shared, when there is nothing to change.
QString editor_form(QString text);

// The document's raw text with its paragraph separators as LF.
QString from_document_raw(QString raw);
