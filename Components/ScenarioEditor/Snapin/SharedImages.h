// The two image lists every node of the module shares (16 and 32 pixels): made at the
// module's first attach and freed at its last, filled by the catalogue of action types
// with the default action picture and those of the installed types.
#pragma once
#include "Components/ScenarioEditor/Model/ActionCatalogue.h"

#include <QImage>

#include <vector>

namespace KELvo::ScenarioEditor {

class CSharedImageLists final : public CatalogueImages {
public:
    bool AppendNodeStrip() override;
    std::int32_t AppendPictures(std::uint32_t small, std::uint32_t large) override;
    std::int32_t AppendDefaultPicture() override;
    bool AppendReferencePicture(std::uint32_t small, std::uint32_t large) override;

    std::size_t SmallCount() const { return small_.size(); }
    std::size_t LargeCount() const { return large_.size(); }
    const QImage& Small(std::size_t i) const { return small_.at(i); }
    const QImage& Large(std::size_t i) const { return large_.at(i); }

private:
    std::int32_t Append(const QImage& small, const QImage& large);
    std::vector<QImage> small_, large_;
};

// The lists while the module is attached; null before the first attach and after the last.
CSharedImageLists* SharedImages();
// Counts an attach (the first makes the lists and hands them to the catalogue) and a detach
// (the last frees them). The count after the call.
int AttachSharedImages();
int DetachSharedImages();

} // namespace KELvo::ScenarioEditor
