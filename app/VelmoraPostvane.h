#pragma once
// The program entry: one instance of every window, created in an order that matters
// (the setup window loads the settings before anything that reads them), then the
// event loop until the main window closes.
#include <memory>

class Tf_postvane;
class Tf_setup;
class Tf_email;
class Tf_incoming;
class Tf_compose;
class Tf_eaedit;

// Owns the single window instances and publishes them through their global pointers
// for as long as it lives.
class TWindowSet {
public:
    TWindowSet();
    ~TWindowSet();
    TWindowSet(const TWindowSet&) = delete;
    TWindowSet& operator=(const TWindowSet&) = delete;

private:
    std::unique_ptr<Tf_postvane> postvane_;
    std::unique_ptr<Tf_setup> setup_;
    std::unique_ptr<Tf_email> email_;
    std::unique_ptr<Tf_incoming> incoming_;
    std::unique_ptr<Tf_compose> compose_;
    std::unique_ptr<Tf_eaedit> eaedit_;
};

void SetApplicationTitle();
int RunVelmoraPostvane(int argc, char** argv);
