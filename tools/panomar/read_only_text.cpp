#include "tools/panomar/read_only_text.h"

#include <algorithm>

namespace tools::console {

wxTextCtrl* ReadOnlyText(wxWindow* parent, const std::string& value, wxWindowID id)
{
    auto* text = new wxTextCtrl(parent, id, wxString::FromUTF8(value), wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY);
    text->SetBackgroundColour(parent->GetBackgroundColour());
    return text;
}

void SizeForLongestText(const std::vector<wxTextCtrl*>& column, const std::vector<std::string>& longest)
{
    if (column.empty())
        return;
    // Answers whether a width changed.
    auto size = [column, longest] {
        int widest = 0;
        for (wxTextCtrl* text : column)
            widest = std::max(widest, text->GetTextExtent(text->GetValue()).x);
        for (const std::string& text : longest)
            widest = std::max(widest, column.front()->GetTextExtent(wxString::FromUTF8(text)).x);
        const int width = column.front()->GetSizeFromTextSize(widest).x;
        bool changed = false;
        for (wxTextCtrl* text : column)
            if (text->GetMinSize().x != width) {
                // The height the field had: only its width is the column's.
                const int height = text->GetMinSize().y > 0 ? text->GetMinSize().y : text->GetBestSize().y;
                text->SetMinSize(wxSize(width, height));
                changed = true;
            }
        return changed;
    };
    size();
    // GTK knows a field's inner margins only once it has placed the field: the column is sized
    // again then, and its window laid out anew once the layout that placed the field is done (a
    // layout inside it would be undone by the rest of it).
    column.front()->Bind(wxEVT_SIZE, [column, size](wxSizeEvent& event) {
        event.Skip();
        if (!size())
            return;
        wxWindow* holder = column.front()->GetParent();
        while (holder && !holder->GetSizer())
            holder = holder->GetParent();
        if (holder)
            holder->CallAfter([holder] { holder->Layout(); });
    });
}

} // namespace tools::console
