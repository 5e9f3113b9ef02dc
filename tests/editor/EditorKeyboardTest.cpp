// The editor leaves the keyboard to the host: no part of it takes the keyboard focus, by a click or
// otherwise, so keys pressed after a click on a widget still go to the host.

#include "EditorFixture.h"
#include "WidgetTestSupport.h"

#include <functional>
#include <typeinfo>

using editortest::EditorFixture;

namespace
{
    void forEachComponent (juce::Component& c, const std::function<void (juce::Component&)>& visit)
    {
        visit (c);

        for (auto* child : c.getChildren())
            forEachComponent (*child, visit);
    }

    std::string nameOf (juce::Component& c)
    {
        return std::string (typeid (c).name()) + " \"" + c.getName().toStdString() + "\"";
    }
}

TEST_F (EditorFixture, NoPartOfTheEditorAsksForTheKeyboardFocus)
{
    // The corner resizer is made again whenever the limits change, so the check runs once after
    // opening and once more after a mode switch.
    auto& e = open();

    for (const bool advanced : { true, false })
    {
        SCOPED_TRACE (advanced ? "after switching to the advanced mode" : "after switching back");
        setParameter ("advanced", advanced ? 1.0f : 0.0f);
        e.timerCallback();
        ASSERT_EQ (e.isAdvanced, advanced);

        int components = 0;
        forEachComponent (e, [&components] (juce::Component& c)
        {
            ++components;
            EXPECT_FALSE (c.getWantsKeyboardFocus()) << nameOf (c) << " wants the keyboard focus";
            EXPECT_FALSE (c.getMouseClickGrabsKeyboardFocus()) << nameOf (c) << " takes the keyboard focus when clicked";
        });

        // The editor, 14 widgets, the About panel, the tooltip window and the corner resizer.
        EXPECT_GE (components, 18);
    }
}

TEST_F (EditorFixture, KeysPressedAfterAClickStillGoToTheHost)
{
    setParameter ("advanced", 1.0f);
    auto& e = open();
    widgettest::OnDesktop screen (e);
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);

    const std::pair<const char*, juce::Component*> targets[] = {
        { "MULTIBAND", &e.multibandToggle }, { "BYPASS", &e.bypassToggle }, { "MATCH", &e.matchToggle },
        { "HEAT", &e.heatKnob },             { "RATIO", &e.ratioKnob },     { "meter", &e.grBar },
        { "ADVANCED", &e.advancedToggle },
    };

    for (const auto& [what, target] : targets)
    {
        SCOPED_TRACE (what);
        const auto at = target->getBounds().getCentre().toFloat();

        screen.click (at);
        screen.pause();

        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr)
            << nameOf (*juce::Component::getCurrentlyFocusedComponent()) << " took the keyboard focus";

        // A key the editor does not use is not consumed: the host gets it.
        for (const auto& key : { juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::spaceKey),
                                 juce::KeyPress (juce::KeyPress::tabKey), juce::KeyPress ('a') })
            EXPECT_FALSE (peer->handleKeyPress (key)) << key.getTextDescription() << " was taken by the editor";
    }

    // The clicks did reach the widgets: each toggle's parameter flipped once.
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "multiband"), 1.0f);
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "bypass"), 1.0f);
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "match"), 1.0f);
    EXPECT_FLOAT_EQ (widgettest::parameterValue (processor, "advanced"), 0.0f);
}
