var profile={"profileName":"default","passwordHint":"","uuid":"","salt":"","iterations":40000,"createdAt":0,"updatedAt":0,"masterKey":"","overviewKey":"","lastUpdatedBy":"Lockmere"};
