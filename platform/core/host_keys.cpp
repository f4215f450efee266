// The host keys in DOS terms, from the one DOS key table.
#include "platform/core/host_keys.h"

#include "platform/core/dos_keys.h"

namespace qx {
namespace {

KeyBytes one(uint8_t b) {
    return {Hotkey::None, 1, {b, 0}};
}
// The 0 goes first, as that is how a DOS program tells a scan code from a character.
KeyBytes extended(uint8_t scan) {
    return {Hotkey::None, 2, {0, scan}};
}
// A count of 0 keeps the press from the program while the host acts on k.
KeyBytes hotkey(Hotkey k) {
    return {k, 0, {}};
}

}  // namespace

KeyBytes map_host_key(const HostKeyPress& press) {
    const NamedKey key = press.named;
    const bool shift = press.shift;
    const bool ctrl = press.ctrl;
    const bool alt = press.alt;

    // Desktops take Ctrl+Alt with a function key to switch to a text console (X servers do so
    // before any window sees the key): Ctrl+Shift+F5 records too.
    if (press.records && ctrl && (alt || shift) && key == ExtendedKey::F5)
        return hotkey(Hotkey::Record);
    // The recording test has to come first: where the host records, Ctrl+Shift+F5 would otherwise
    // end here as a screenshot, since Shift is not looked at.
    if (ctrl && !alt) {
        if (key == ExtendedKey::F5) return hotkey(Hotkey::Screenshot);
        if (key == ExtendedKey::F11) return hotkey(Hotkey::Slower);
        if (key == ExtendedKey::F12) return hotkey(Hotkey::Faster);
    }
    if (alt && !ctrl && key == NamedKey::Enter) return hotkey(Hotkey::Fullscreen);

    // One modifier picks the scan code, Alt before Ctrl before Shift, so Ctrl+Shift+F1 gives the
    // Ctrl form.
    if (key.kind == NamedKey::Extended) {
        const Modifier held = alt     ? Modifier::Alt
                              : ctrl  ? Modifier::Ctrl
                              : shift ? Modifier::Shift
                                      : Modifier::None;
        return extended(scan_code(key.extended, held));
    }

    switch (key.kind) {
        case NamedKey::Escape:
            return alt ? extended(kScanAltEsc) : one(27);
        // Alt+Enter has already left as a hotkey; Ctrl+Alt+Enter does reach this and gives 10.
        case NamedKey::Enter:
            return one(ctrl ? 10 : 13);
        case NamedKey::Backspace:
            return alt ? extended(kScanAltBackspace) : one(ctrl ? 127 : 8);
        case NamedKey::Tab:
            if (alt) return extended(kScanAltTab);
            if (ctrl) return extended(kScanCtrlTab);
            return shift ? extended(kScanShiftTab) : one(9);
        default:
            break;
    }
    if (key != NamedKey::None) return {};

    const uint8_t ascii = press.ascii;
    // Also turns away 0, the value for no character key.
    if (ascii < 0x20 || ascii >= 0x7F) return {};
    // An Alt press without a scan code ends here with nothing, even with Ctrl held, and never
    // falls through to the control bytes.
    if (press.char_alt) {
        if (uint8_t scan = alt_letter_or_digit_scan(ascii)) return extended(scan);
        if (uint8_t scan = alt_punctuation_scan(ascii)) return extended(scan);
        return {};
    }
    if (ctrl && !alt) {
        // Ctrl+C: 'c' is 99, and 99 - 97 + 1 gives 3.
        if (ascii >= 'a' && ascii <= 'z') return one(static_cast<uint8_t>(ascii - 'a' + 1));
        if (ascii == '2') return extended(kScanCtrl2);  // Ctrl+2 is the NUL key
        if (uint8_t b = ctrl_punctuation_byte(ascii)) return one(b);
    }
    return {};
}

}  // namespace qx
