// Sending from the compose window.
